// The editor values: the texts of each kind, an item made since the last start, and
// a load forgetting what was edited.
#include "config/EditorValues.h"

#include "ConfigSandbox.h"

#include "config/Config.h"

#include <gtest/gtest.h>

TEST(EditorValues, TheTextsAreTheFileTextsOfEachKind)
{
    ConfigSandbox box;
    box.write("etc/config", "verify=off\nportNo=4000\nmkisofsArgs=-J -R\n");
    box.load();
    EditorValues& editor = EditorValues::instance();
    editor.startFrom(Config::instance());
    EXPECT_STREQ("off", editor.getValueText("VERIFY").cText());
    EXPECT_STREQ("4000", editor.getValueText("portNo").cText());
    EXPECT_STREQ("-J -R", editor.getValueText("mkisofsargs").cText());
    editor.setValue("portNo", "4800");
    EXPECT_EQ(4800, editor.getInt("PORTNO"));
    EXPECT_EQ(4000, Config::instance().getActiveInt("portNo")) << "the editor's own value";
}

TEST(EditorValues, AnItemMadeSinceTheStartShowsTheValueItWasMadeWith)
{
    ConfigSandbox box;
    box.load();
    Config& config = Config::instance();
    EditorValues& editor = EditorValues::instance();
    editor.startFrom(config);
    config.ensureIntegerItem("device.X-1.CD-R", 16);
    EXPECT_EQ(16, editor.getInt("device.X-1.CD-R"));
    EXPECT_STREQ("", editor.getMessage("device.X-1.CD-R").cText());
    config.ensureIntegerItem("device.X-1.DVD-R", 4);
    editor.toFileValues(config);
    EXPECT_EQ(4, std::atoi(config.getValueText("device.X-1.DVD-R", ConfigItem::FileSlot).cText()));
    editor.setValue("device.X-1.DVD-R", "8");
    editor.toFileValues(config);
    EXPECT_STREQ("8", config.getValueText("device.X-1.DVD-R", ConfigItem::FileSlot).cText());
}

TEST(EditorValues, ALoadForgetsWhatWasEdited)
{
    ConfigSandbox box;
    box.load();
    EditorValues& editor = EditorValues::instance();
    editor.setValue("verify", "off");
    editor.setMessage("password", String("<b>note</b>"));
    // A new configuration's editor starts from the file values before its read: the
    // defaults (the reload after the checks moves them to those of the file).
    box.write("etc/config", "portNo=4000\n");
    box.load();
    EXPECT_TRUE(editor.getBoolean("verify"));
    EXPECT_EQ(12411, editor.getInt("portNo"));
    EXPECT_STREQ("", editor.getMessage("password").cText());
}
