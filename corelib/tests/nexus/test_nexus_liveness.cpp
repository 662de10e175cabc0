// Liveness flags of heap nodes: true while the node lives, false once any
// operation has freed it, never shared between two node lifetimes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <halvren/YException.h>
#include <halvren/YNeXusTree.h>

using namespace halvren;
using namespace halvren::nexus;

namespace {
using Token = std::shared_ptr<const std::atomic<bool>>;

bool alive(const Token& t) { return t->load(std::memory_order_acquire); }

// A tree with the nodes /entry, /entry/data, /entry/data/unit and
// /entry/data/axis.
struct Filled {
    YNeXusTree tree;
    YNeXusGroup* entry;
    YNeXusData* data;
    YNeXusAttribute* unit;
    YNeXusAttribute* axis;
    Filled() {
        entry = tree.root().addSubGroup("entry");
        data = entry->addDataset("data", datatypes::INT, 32);
        unit = data->addAttribute("unit", datatypes::NONE, 0);
        axis = data->addAttribute("axis", datatypes::NONE, 0);
        unit->setValue(std::string("mm"));
        axis->setValue(1);
    }
};
}  // namespace

TEST(NeXusLiveness, OneFlagPerNodeLifetime) {
    Filled f;
    const Token a = f.data->livenessToken();
    EXPECT_TRUE(alive(a));
    EXPECT_EQ(f.data->livenessToken(), a);  // the same flag while the node lives
    EXPECT_NE(f.entry->livenessToken(), a);
    // A copy of a node object is a second object: its flag is its own.
    std::optional<YNeXusData> handle(std::in_place, *f.data);
    const Token h = handle->livenessToken();
    EXPECT_NE(h, a);
    handle.reset();
    EXPECT_FALSE(alive(h));
    EXPECT_TRUE(alive(a));
}

TEST(NeXusLiveness, FlagsAreDroppedWithTheirNodes) {
    const std::uint64_t before = detail::neXusLivenessFlags.load();
    Token kept;
    {
        Filled f;
        kept = f.data->livenessToken();
        f.unit->livenessToken();
        f.data->livenessToken();
        EXPECT_EQ(detail::neXusLivenessFlags.load(), before + 2);
    }
    // Nothing stays aside once the nodes are gone, whoever still holds a flag.
    EXPECT_EQ(detail::neXusLivenessFlags.load(), before);
    EXPECT_FALSE(alive(kept));
}

TEST(NeXusLiveness, ClearedByEveryOperationThatFreesNodes) {
    {  // eraseAttribute frees that attribute only
        Filled f;
        const Token unit = f.unit->livenessToken(), axis = f.axis->livenessToken();
        f.data->eraseAttribute("unit");
        EXPECT_FALSE(alive(unit));
        EXPECT_TRUE(alive(axis));
    }
    {  // eraseChild frees the node and everything below it
        Filled f;
        const Token entry = f.entry->livenessToken(), data = f.data->livenessToken(),
                    unit = f.unit->livenessToken(), root = f.tree.root().livenessToken();
        f.tree.root().eraseChild("entry");
        EXPECT_FALSE(alive(entry));
        EXPECT_FALSE(alive(data));
        EXPECT_FALSE(alive(unit));
        EXPECT_TRUE(alive(root));
    }
    {  // a replacing add frees the replaced node; nodes below it stay
        Filled f;
        const Token data = f.data->livenessToken(), unit = f.unit->livenessToken();
        YNeXusData* fresh = f.entry->addDataset("data", datatypes::FLOAT, 32);
        EXPECT_FALSE(alive(data));
        EXPECT_TRUE(alive(unit));
        EXPECT_TRUE(alive(fresh->livenessToken()));
        // Even when the new node takes the freed node's address, its flag is new.
        EXPECT_NE(fresh->livenessToken(), data);
    }
    {  // newPath of a missing path only adds
        Filled f;
        const Token data = f.data->livenessToken();
        f.tree.newPath("/entry/other/x", DATA);
        EXPECT_TRUE(alive(data));
    }
    {  // fromXml replaces every node of an unshared tree
        Filled f;
        const Token root = f.tree.root().livenessToken(), data = f.data->livenessToken();
        f.tree.fromXml(f.tree.toXml());
        EXPECT_FALSE(alive(root));
        EXPECT_FALSE(alive(data));
        EXPECT_NO_THROW(f.tree.at("/entry/data/unit"));
    }
    {  // a failed fromXml changes nothing
        Filled f;
        const Token data = f.data->livenessToken();
        EXPECT_THROW(f.tree.fromXml("<a><b></a>"), YRuntimeException);
        EXPECT_TRUE(alive(data));
    }
    {  // clear and assignment release the old nodes
        Filled f, g;
        const Token data = f.data->livenessToken(), other = g.data->livenessToken();
        f.tree.clear();
        EXPECT_FALSE(alive(data));
        g.tree = YNeXusTree();
        EXPECT_FALSE(alive(other));
    }
}

TEST(NeXusLiveness, SharedNodesLiveWithTheirLastTree) {
    Filled f;
    const Token data = f.data->livenessToken();
    std::optional<YNeXusTree> copy(std::in_place, f.tree);
    // Unsharing gives f.tree a copy of its own; the old nodes stay with the copy.
    YNeXusData& own = f.tree.at("/entry/data").asData();
    EXPECT_NE(&own, f.data);
    EXPECT_TRUE(alive(data));
    EXPECT_TRUE(copy->contains(f.data));
    copy.reset();
    EXPECT_FALSE(alive(data));
    EXPECT_TRUE(alive(own.livenessToken()));

    // A tree released while its nodes are still shared frees nothing.
    std::optional<YNeXusTree> first(std::in_place);
    const Token entry = first->newPath("/entry", GROUP).livenessToken();
    YNeXusTree second(*first);
    first.reset();
    EXPECT_TRUE(alive(entry));
}
