// The words of a command line: the escapes that carry blanks, "%" and bytes outside
// printable ASCII inside one word (the protocol level the client announces, 5, reads
// "%" and two hexadecimal digits as that byte), and their decoding in listed names.
#pragma once

#include <string>

namespace ProtocolWords {

// The level the client announces with "setProtocol": above 3 the server reads the
// "%XX" escapes, above 4 it prefixes the numbered lines of a job with its writer.
const int Level = 5;

// A command line holds at most this many characters; longer ones are cut by the server.
const size_t MaxLine = 1023;

// Every byte at or below 0x20, "%" and every byte from 0x7F on as "%XX"; other bytes
// as they are. Non-ASCII names travel as their bytes, so a UTF-8 name stays UTF-8.
std::string encode(const std::string& word);

// The reverse for the names the server lists: "%XX" becomes that byte, anything else
// (a malformed escape too) stays as it is.
std::string decode(const std::string& word);

} // namespace ProtocolWords
