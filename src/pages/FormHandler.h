// The configuration editor as the web server sees it: the submitted forms and the
// generated parts of the configuration pages.
//
// The editor installs its handler at start; until one is installed every submitted
// form fails (handleForm throws) and the generated parts are empty.
#pragma once

#include <string>
#include <vector>

class FormHandler {
public:
    virtual ~FormHandler() = default;

    // Applies the decoded lines ("name=value") of the form posted to uri by the peer
    // address peer, leaving what the page shall show in the configuration items.
    // Throws Exception on failure. Runs under the server's form mutex, one form at a time.
    virtual void handleForm(
        const std::string& uri, const std::string& peer, const std::vector<std::string>& lines) = 0;
    // The listing of "/config.html" ("<!-- config -->").
    virtual std::string configListing() = 0;
    // The speed table of the configuration pages ("<!-- writers -->").
    virtual std::string speedTable() = 0;
    // The editor's own markers of a configuration page (the item messages), filled in
    // text before the general markers are.
    virtual void configPageParts(std::string& text) = 0;

    // The installed handler, or one that refuses every form.
    static FormHandler& current();
    // Installs handler (not owned; null goes back to the refusing one). At start only.
    static void install(FormHandler* handler);
};
