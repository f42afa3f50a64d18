// Escaping of texts that come from clients, media or files before they go into a page.
#pragma once

#include <string>

// text with "&", "<", ">", "\"" and "'" written as character references, so a user
// word, a peer name or a recorded message can never become markup. Nor a marker of
// the page ("@eMailOnError@" in a project's name would show the configured value):
// a text that could hold or end one, with two "@" or one at an end, has its "@"
// written as "&#64;"; "user@host" keeps its bytes.
std::string escapeHTML(const std::string& text);
