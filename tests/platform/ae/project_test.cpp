// Files holding several compositions: each with its own layers, effects, size and time base,
// precomposition layers naming another, and the render queue's items, as the suites serve them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "composition_errors.h"
#include "fake_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "platform/ae/host/composition.h"

namespace {

// Shot (the file's own) and Inner carry the effect; Outer nests Inner twice; the queue holds
// Inner queued and Outer done.
const char* kProject = R"({"project": {"render_queue": [{"composition": "Inner"},
                                       {"composition": "Outer", "status": "done"}]},
  "composition": {"name": "Shot", "id": 7, "width": 64, "height": 36, "frame_rate": 25, "duration": 4},
  "layers": [{"name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0]}}],
  "effects": [{"effect": "Fake", "params": {"#1": 1}}],
  "compositions": [
    {"composition": {"name": "Inner", "id": 8, "width": 32, "height": 18, "frame_rate": 30, "duration": 2},
     "layers": [{"id": 4, "name": "Card", "kind": "solid", "source": {"color": [1, 0, 0]}},
                {"id": 6, "name": "Under", "kind": "solid", "source": {"color": [0, 1, 0]}}],
     "effects": [{"effect": "Fake", "layer": "Card", "params": {"#1": 2, "Source": "Under"}}]},
    {"composition": {"name": "Outer", "width": 64, "height": 36, "frame_rate": 25, "duration": 4},
     "layers": [{"name": "Nest", "kind": "composition", "source": {"composition": "Inner"}},
                {"name": "Nest 2", "kind": "composition", "source": {"composition": "Inner"}}]}]})";

// Parses kProject afresh for each test and creates its effect instances in the test's own host, so
// nothing a test changes in the host or the composition reaches the next one.
class Project : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake effect's control block is shared by the whole process, so it is reset before the
    // instances are created; settings from an earlier test would otherwise act on this one.
    fake::control() = {};
    comp = aehost::parseComposition(kProject, "project.json");
    // Index 0 picks the file's own effect, the one on Shot. The same call also creates the
    // instance for Inner's effect, which is why the tests find two in host.effects() after this
    // single call.
    fx = &aehost::instantiateEffect(host, fake::module(), comp, 0);
  }
  aehost::Host host;
  aehost::Composition comp;
  // Borrowed from the host and set in SetUp; the fixture never deletes it.
  aehost::EffectInstance* fx = nullptr;
};

TEST_F(Project, EveryCompositionGetsItsSceneAndEveryEffectItsInstance) {
  ASSERT_EQ(host.compositions.size(), 2u);
  ASSERT_EQ(host.effects().size(), 2u) << "the file's effect and the one in Inner";
  // The file's own effect comes first and those of further compositions follow, so index 1 is the
  // effect on Card.
  aehost::EffectInstance& inner = *host.effects()[1];
  // host.compositions holds just the further compositions in file order, Inner at 0 and Outer at
  // 1. Shot's scene is host.scene itself, as the check on fx below shows.
  EXPECT_EQ(&inner.scene(), &host.compositions[0]->scene);
  EXPECT_EQ(inner.layer()->name, "Card");
  EXPECT_EQ(inner.stream(fake::kAmount).constant().num[0], 2);
  // The parameter is written as the name "Under" and is stored as that layer's id, 6.
  EXPECT_EQ(inner.stream(fake::kSource).constant().num[0], 6) << "a layer parameter names a layer of its own composition";
  // A step of 100 is one frame of Inner: 3000 units a second divided by 30 fps. Its 2 seconds give
  // a total of 6000. Shot's 25 fps and 4 seconds must not show up here.
  const PF_InData in = inner.inData(0, 100);
  EXPECT_EQ(in.time_scale, 3000u);
  EXPECT_EQ(in.total_time, 6000);
  EXPECT_EQ(fx->stream(fake::kAmount).constant().num[0], 1);
  EXPECT_EQ(&fx->scene(), &host.scene);
  // Outer states no id in the file, so it gets one by default, which may be neither 0 nor Shot's
  // 7.
  EXPECT_NE(host.compositions[1]->scene.compItem.id, 0);
  EXPECT_NE(host.compositions[1]->scene.compItem.id, 7) << "a further composition's default id is its own";
}

TEST_F(Project, SuitesWalkFromTheQueueIntoNestedCompositions) {
  AEGP_SuiteHandler s(host.basicSuite());
  A_long items = 0;
  ASSERT_EQ(s.RQItemSuite3()->AEGP_GetNumRQItems(&items), A_Err_NONE);
  ASSERT_EQ(items, 2);
  // Queue items are indexed in file order: 0 is Inner, with no status given, and 1 is Outer,
  // marked "done".
  AEGP_RQItemRefH first = nullptr, second = nullptr;
  s.RQItemSuite3()->AEGP_GetRQItemByIndex(0, &first);
  s.RQItemSuite3()->AEGP_GetRQItemByIndex(1, &second);
  AEGP_RenderItemStatus status = 0;
  s.RQItemSuite3()->AEGP_GetRenderState(second, &status);
  EXPECT_EQ(status, AEGP_RenderItemStatus_DONE);
  AEGP_CompH innerComp = nullptr, outerComp = nullptr;
  ASSERT_EQ(s.RQItemSuite3()->AEGP_GetCompFromRQItem(first, &innerComp), A_Err_NONE);
  ASSERT_EQ(s.RQItemSuite3()->AEGP_GetCompFromRQItem(second, &outerComp), A_Err_NONE);
  AEGP_ItemH innerItem = nullptr;
  A_long id = 0;
  s.CompSuite11()->AEGP_GetItemFromComp(innerComp, &innerItem);
  s.ItemSuite9()->AEGP_GetItemID(innerItem, &id);
  // 8 is the id written for Inner, which proves that the queue's first item led to the right
  // composition.
  EXPECT_EQ(id, 8);
  double fps = 0;
  s.CompSuite11()->AEGP_GetCompFramerate(innerComp, &fps);
  EXPECT_EQ(fps, 30);
  A_Time duration{};
  s.ItemSuite9()->AEGP_GetItemDuration(innerItem, &duration);
  // Inner's 2 seconds at 3000 units a second, the same time base its effect is given in PF_InData.
  EXPECT_EQ(duration.value, 6000);
  EXPECT_EQ(duration.scale, 3000u);

  // Outer's first layer has Inner as its source: the same composition the queue gave.
  AEGP_LayerH nest = nullptr;
  ASSERT_EQ(s.LayerSuite9()->AEGP_GetCompLayerByIndex(outerComp, 0, &nest), A_Err_NONE);
  AEGP_ItemH source = nullptr;
  ASSERT_EQ(s.LayerSuite9()->AEGP_GetLayerSourceItem(nest, &source), A_Err_NONE);
  AEGP_ItemType type = 0;
  s.ItemSuite9()->AEGP_GetItemType(source, &type);
  EXPECT_EQ(type, AEGP_ItemType_COMP);
  AEGP_CompH nested = nullptr;
  ASSERT_EQ(s.CompSuite11()->AEGP_GetCompFromItem(source, &nested), A_Err_NONE);
  // Handles are compared as pointers, so the host has to hand out one and the same handle for a
  // composition, whether it is reached through the queue or through a layer's source.
  EXPECT_EQ(nested, innerComp);
  A_long layers = 0;
  s.LayerSuite9()->AEGP_GetCompNumLayers(nested, &layers);
  EXPECT_EQ(layers, 2);

  // Inner's layer carries its effect, and knows its own composition.
  AEGP_LayerH card = nullptr;
  ASSERT_EQ(s.LayerSuite9()->AEGP_GetLayerFromLayerID(nested, 4, &card), A_Err_NONE);
  AEGP_CompH parent = nullptr;
  s.LayerSuite9()->AEGP_GetLayerParentComp(card, &parent);
  EXPECT_EQ(parent, innerComp);
  A_long effects = 0;
  s.EffectSuite4()->AEGP_GetLayerNumEffects(card, &effects);
  EXPECT_EQ(effects, 1);
  AEGP_LayerH own = nullptr;
  // Goes the other way, from the effect to its layer, and must arrive at the handle that the
  // lookup by id returned.
  s.PFInterfaceSuite1()->AEGP_GetEffectLayer(host.effects()[1]->ref(), &own);
  EXPECT_EQ(own, card);
  AEGP_LayerH shotLayer = nullptr;
  EXPECT_NE(s.LayerSuite9()->AEGP_GetLayerFromLayerID(nested, 1, &shotLayer), A_Err_NONE)
      << "Shot's layer 1 is no layer of Inner";

  // Source items are numbered across the project.
  std::set<int32_t> ids;
  // insert().second is false for an id already in the set, so a number used twice, in one scene or
  // in two, fails here.
  for (aehost::Scene* scene : host.scenes())
    for (const auto& item : scene->items) EXPECT_TRUE(ids.insert(item->id).second) << item->id;
  // The file has three solids: Plate, Card and Under. Nest and Nest 2 have a composition as their
  // source and add nothing to the count.
  EXPECT_EQ(ids.size(), 3u);
}

// One faulty file, given as the parts that differ between cases; the test body supplies the rest
// of the text.
struct BadProject {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string compositions;  // the "compositions" list
  std::string project;       // the "project" object
  std::string message;       // part of the message
  // Counted from 1, and pointing at the opening quote of the key at fault, not at its value.
  std::string where;         // "file:line:column"
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const BadProject& c, std::ostream* os) { *os << c.name; }

class ProjectErrors : public ::testing::TestWithParam<BadProject> {};

// The text spans exactly two lines, with the layers on the second, and the expected positions rely
// on that. A second composition joined with ",\n" therefore has its layers two lines further down.
std::string further(const std::string& name, const std::string& layers) {
  return "{\"composition\": {\"name\": \"" + name +
         "\", \"width\": 8, \"height\": 8, \"frame_rate\": 25, \"duration\": 1},\n \"layers\": [" + layers + "]}";
}
// In the first layer of a further() composition, the inner "composition" key starts at column 61
// if the layer's name has one letter: 12 characters precede the layer and 48 lie within it. A
// longer layer name shifts the column; a longer source name does not, as it comes after the key.
std::string nest(const std::string& layer, const std::string& source) {
  return "{\"name\": \"" + layer + "\", \"kind\": \"composition\", \"source\": {\"composition\": \"" + source + "\"}}";
}

TEST_P(ProjectErrors, NameTheProblemAndItsPosition) {
  const BadProject& c = GetParam();
  const std::string text = "{\"project\": " + c.project +
                           ",\n\"composition\": {\"name\": \"Shot\", \"width\": 8, \"height\": 8, \"frame_rate\": 25, "
                           "\"duration\": 1},\n\"compositions\": [\n" + c.compositions + "]}";
  // The parse is passed as a callable so that the helper runs it and can check the error it
  // raises.
  expectCompositionError([&] { aehost::parseComposition(text, "bad.json"); }, c.where, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectErrors,
    ::testing::Values(
        BadProject{"UnknownSource", further("A", nest("N", "Ghost")), "{}", "the file has no composition \"Ghost\"",
                   "bad.json:5:61"},
        BadProject{"ContainsItself", further("A", nest("N", "A")), "{}", "composition \"A\" would contain itself",
                   "bad.json:5:61"},
        BadProject{"ContainsItselfThroughAnother", further("A", nest("N", "B")) + ",\n" + further("B", nest("M", "A")),
                   "{}", "would contain itself", "bad.json:7:61"},
        BadProject{"SameName", further("Shot", ""), "{}", "two compositions are named \"Shot\"", "bad.json:4:18"},
        BadProject{"NoName", "{\"composition\": {\"width\": 8, \"height\": 8, \"frame_rate\": 25, \"duration\": 1}}",
                   "{}", "a further composition needs a \"name\"", "bad.json:4:2"},
        BadProject{"SameId",
                   "{\"composition\": {\"name\": \"A\", \"id\": 3, \"width\": 8, \"height\": 8, \"frame_rate\": 25, "
                   "\"duration\": 1}},\n" +
                       std::string("{\"composition\": {\"name\": \"B\", \"id\": 3, \"width\": 8, \"height\": 8, "
                                   "\"frame_rate\": 25, \"duration\": 1}}"),
                   "{}", "two compositions have the id 3", "bad.json:5:31"},
        BadProject{"QueueUnknown", further("A", ""), "{\"render_queue\": [{\"composition\": \"Z\"}]}",
                   "the file has no composition \"Z\"", "bad.json:1:32"},
        BadProject{"QueueStatus", further("A", ""),
                   "{\"render_queue\": [{\"composition\": \"A\", \"status\": \"paused\"}]}", "\"status\" is \"queued\"",
                   "bad.json:1:52"},
        BadProject{"QueueEmpty", further("A", ""), "{\"render_queue\": []}", "non-empty list", "bad.json:1:14"}),
    [](const ::testing::TestParamInfo<BadProject>& info) { return std::string(info.param.name); });

}  // namespace
