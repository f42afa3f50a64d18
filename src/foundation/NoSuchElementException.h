// Thrown by StringTokenizer::nextToken when no token is left.
#pragma once

class NoSuchElementException { };
