// Escaping of texts that come from clients, media or files before they go into a page.
#pragma once

#include <string>

// text with "&", "<", ">", "\"" and "'" written as character references, so a user
// word, a peer name or a recorded message can never become markup.
std::string escapeHTML(const std::string& text);
