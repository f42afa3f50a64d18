// The error of the ISO 9660 reader.
#include "isoread/IsoError.h"

#include <utility>

IsoError::IsoError(std::string message) : message_(std::move(message)) { }
