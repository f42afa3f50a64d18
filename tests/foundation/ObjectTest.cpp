// Tests of Object: class names and deletion through the base.
#include "foundation/Object.h"

#include "foundation/Boolean.h"
#include "foundation/Integer.h"
#include "foundation/Path.h"
#include "foundation/String.h"

#include <gtest/gtest.h>

#include <memory>

TEST(ObjectTest, EveryValueAnswersToItsOwnNameAndObject)
{
    struct Case {
        Object* value;
        const char* own;
    } cases[] = {
        {new String("s"), "String"},
        {new Integer(1), "Integer"},
        {new Boolean(true), "Boolean"},
        {new Path("/p"), "Path"},
    };
    const char* names[] = {"String", "Integer", "Boolean", "Path"};
    for (const Case& c : cases) {
        EXPECT_TRUE(c.value->instanceOf("Object")) << c.own;
        EXPECT_TRUE(c.value->instanceOf(c.own)) << c.own;
        for (const char* name : names) {
            bool related = std::string(name) == c.own ||
                (std::string(c.own) == "Path" && std::string(name) == "String");
            EXPECT_EQ(c.value->instanceOf(name), related) << c.own << " as " << name;
        }
        EXPECT_FALSE(c.value->instanceOf(nullptr));
        // Deleted through the base: the virtual destructor frees what the value owns.
        delete c.value;
    }
}
