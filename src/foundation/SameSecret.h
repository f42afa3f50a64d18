// Comparison of secrets (password hashes, keys, tokens) that takes as long wherever
// the two differ, so that the time of an answer tells nothing about a guess.
#pragma once

#include <string_view>

// True when a and b hold the same bytes; every byte of the longer one is looked at.
bool sameSecret(std::string_view a, std::string_view b);
