// The decoding of a submitted form body into lines of "name=value".
#pragma once

#include <string>
#include <vector>

// "&" ends a line, "+" is a blank, "%" with two more bytes after it is the byte of
// those two hexadecimal digits ("_" above 127; a "%" among the last two bytes stays),
// a carriage return ends a line and takes a line feed after it along, every other
// byte stays. The text after the last line end is the last line (when not empty).
std::vector<std::string> decodeForm(const std::string& body);
