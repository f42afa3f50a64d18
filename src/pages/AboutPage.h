// The about page: product, translators and the versions of the tools in use.
#pragma once

#include <string>

class AboutPage {
public:
    // The whole "/about.html" document (HTML with <i18n> phrases and markers, which
    // the server fills in like those of any page), with the version texts that the
    // tool checks found.
    static std::string build();
};
