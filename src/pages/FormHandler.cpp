// The form handler in use, and the one that stands in until the editor is installed.
#include "pages/FormHandler.h"

#include "foundation/Exception.h"

#include <atomic>

namespace {

class NoEditor : public FormHandler {
public:
    void handleForm(
        const std::string&, const std::string&, const std::vector<std::string>&) override
    {
        throw new Exception("the configuration editor is not available");
    }
    std::string configListing() override { return std::string(); }
    std::string speedTable() override { return std::string(); }
    void configPageParts(std::string&) override { }
};

NoEditor noEditor;
std::atomic<FormHandler*> installed{nullptr};

} // namespace

FormHandler& FormHandler::current()
{
    FormHandler* handler = installed.load();
    return handler ? *handler : noEditor;
}

void FormHandler::install(FormHandler* handler)
{
    installed.store(handler);
}
