// What a call throws, as tests compare it: the message (and error page) of the
// Exception* it throws, which is deleted here. For test programs that link pyx_foundation.
#pragma once

#include "foundation/Exception.h"

#include <string>
#include <utility>

// The message of the Exception that f throws, or "" when f returns.
template<typename F> std::string thrown(F&& f)
{
    try {
        f();
    } catch (Exception* e) {
        std::string message = e->getMessage().cText();
        delete e;
        return message;
    }
    return "";
}

// The message and the error page of the Exception that f throws; both "" when f returns.
template<typename F> std::pair<std::string, std::string> thrownWithPage(F&& f)
{
    try {
        f();
    } catch (Exception* e) {
        std::pair<std::string, std::string> r(e->getMessage().cText(), e->getErrorPage().cText());
        delete e;
        return r;
    }
    return {"", ""};
}
