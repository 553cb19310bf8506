// The isolated import: whatever the child does, the host gets an outcome and goes on; what
// the child sends back is decoded as untrusted bytes.
#include "src/ae/models/fbx_isolated.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "src/ae/models/fbx_model.h"
#include "src/ae/models/fbx_wire.h"
#include "tests/support/ae/fbx_reply_fixture.h"
#include "tests/support/ae/model_fixtures.h"

namespace {

using namespace smoke::fbx;
using ::testing::HasSubstr;
using ::testing::StartsWith;

IsolationLimits quick() {
  IsolationLimits l;
  l.addressSpaceBytes = std::uint64_t(256) << 20;
  l.cpuSeconds = 1;
  // Far above the CPU limit: on a loaded machine a spinning child may get a sliver of a core, and
  // its one second of CPU must still come before the wall limit does.
  l.wallSeconds = 600;
  l.replyBytes = 1 << 20;
  return l;
}

volatile char gSink;

TEST(FbxIsolation, EveryWayTheChildEndsIsAnOutcome) {
  struct Case {
    const char* name;
    std::function<std::string()> work;
    IsolatedEnd end;
    const char* reason;
    int wallSeconds = quick().wallSeconds;
  };
  const Case cases[] = {
      {"reply", [] { return std::string("bytes\0kept", 10); }, IsolatedEnd::Replied, ""},
      {"abort", []() -> std::string { std::abort(); }, IsolatedEnd::Crashed, "crashed"},
      {"segfault", []() -> std::string { raise(SIGSEGV); return {}; }, IsolatedEnd::Crashed, "crashed"},
      {"exit code", []() -> std::string { _exit(3); }, IsolatedEnd::Failed, "code 3"},
      {"throws", []() -> std::string { throw std::runtime_error("x"); }, IsolatedEnd::Failed, "code"},
      {"huge allocation",
       [] {
         std::vector<char> v(std::size_t(3600) << 20);  // what a damaged file once asked for
         gSink = v[v.size() / 2];
         return std::string("allocated");
       },
       IsolatedEnd::OutOfMemory, "memory"},
      {"spins", []() -> std::string { for (;;) gSink = gSink + 1; }, IsolatedEnd::Crashed, "out of time"},
      {"sleeps", []() -> std::string { for (;;) sleep(1); }, IsolatedEnd::TimedOut, "in time", 1},
      {"reply too long", [] { return std::string(2 << 20, 'x'); }, IsolatedEnd::Failed, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator ends a process whose allocation it cannot make instead of
    // throwing, so there the child fails rather than running out of memory.
    if (c.end == IsolatedEnd::OutOfMemory) continue;
#endif
    IsolationLimits limits = quick();
    limits.wallSeconds = c.wallSeconds;
    const IsolatedResult r = runIsolated(c.work, limits);
    EXPECT_EQ(r.end, c.end);
    EXPECT_THAT(r.reason, HasSubstr(c.reason));
    if (c.end == IsolatedEnd::Replied) {
      EXPECT_EQ(r.reply, std::string("bytes\0kept", 10));
    }
  }
}

ImportedModel smallModel() { return model_tests::smallImportedModel(); }

TEST(FbxWire, ModelAndFailureRoundTrip) {
  ImportedModel back;
  std::string error;
  ASSERT_EQ(decodeReply(encodeModel(smallModel()), back, error), Decoded::Model);
  EXPECT_EQ(back.rig.names, smallModel().rig.names);
  EXPECT_EQ(back.rig.triangles, smallModel().rig.triangles);
  ASSERT_EQ(back.animation.channels.size(), 1u);
  EXPECT_EQ(back.animation.channels[0].positions[1].value[0], 10.0f);
  EXPECT_EQ(decodeReply(encodeFailure("no scene"), back, error), Decoded::Failure);
  EXPECT_EQ(error, "no scene");
}

TEST(FbxWire, UnsoundRepliesAreRefused) {
  struct Case {
    const char* name;
    void (*breakIt)(ImportedModel&);
  };
  const Case cases[] = {
      {"triangle past the vertices", [](ImportedModel& m) { m.rig.triangles[2] = 3; }},
      {"partial triangle", [](ImportedModel& m) { m.rig.triangles.push_back(0); }},
      {"parent after child", [](ImportedModel& m) { m.rig.nodes[0].parent = 1; }},
      {"own parent", [](ImportedModel& m) { m.rig.nodes[1].parent = 1; }},
      {"bone without node", [](ImportedModel& m) { m.rig.bones[0].node = 2; }},
      {"influence past the bones", [](ImportedModel& m) { m.rig.influences[0].bone = 1; }},
      {"influences past the list", [](ImportedModel& m) { m.rig.vertices[0].influenceCount = 2; }},
      {"vertex without node", [](ImportedModel& m) { m.rig.vertices[1].node = -1; }},
      {"channel past the list", [](ImportedModel& m) { m.animation.channelOfNode[1] = 1; }},
      {"channel table too short", [](ImportedModel& m) { m.animation.channelOfNode.pop_back(); }},
      {"keys out of order", [](ImportedModel& m) { m.animation.channels[0].positions[1].time = -1; }},
      {"no ticks per second", [](ImportedModel& m) { m.animation.ticksPerSecond = 0; }},
      {"infinite key time", [](ImportedModel& m) { m.animation.channels[0].positions[1].time = INFINITY; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedModel m = smallModel();
    c.breakIt(m);
    ImportedModel back;
    std::string error;
    EXPECT_EQ(decodeReply(encodeModel(m), back, error), Decoded::Malformed);
    EXPECT_TRUE(back.rig.vertices.empty());
  }
  // Cut anywhere, or with a byte more, the reply is malformed.
  const std::string whole = encodeModel(smallModel());
  for (std::size_t len = 0; len < whole.size(); ++len) {
    ImportedModel back;
    std::string error;
    ASSERT_EQ(decodeReply(std::string_view(whole).substr(0, len), back, error), Decoded::Malformed) << len;
  }
  ImportedModel back;
  std::string error;
  EXPECT_EQ(decodeReply(whole + "x", back, error), Decoded::Malformed);
}

TEST(FbxIsolation, DamagedFileThatBreaksTheImporterIsThatModelsError) {
  // A sample model with a few bytes changed makes the import library free memory twice; the
  // child dies, the model reports it, and the process goes on to open a sound file.
  std::ifstream in(std::string(VELMORAN_FUZZ_CORPUS) + "/fbx/regress_importer_double_free.fbx", std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(input.size(), 1u);
  model_tests::ScratchDir dir;
  const std::string path = dir.write("damaged.fbx", input.substr(1));  // past the target's mode byte
  Model damaged;
  EXPECT_FALSE(damaged.open(path));
  EXPECT_FALSE(damaged.is_open());
  EXPECT_THAT(damaged.last_error(), StartsWith("ufbx_load_file failed: could not read the file: the importer "));
  Model box;
  EXPECT_TRUE(box.open(model_tests::sampleModels() + "/FBX/box.fbx")) << box.last_error();
}

TEST(FbxIsolation, ImporterEndsBecomeTheModelsError) {
  // A time-out of the importer is that model's "could not read" error; the next model opens.
  const IsolationLimits saved = fbxImportLimits();
  model_tests::ScratchDir dir;
  const std::string fifo = dir.file("pipe.fbx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // a reader blocks on it forever
  IsolationLimits l = quick();
  l.wallSeconds = 1;
  setFbxImportLimits(l);
  Model stuck;
  EXPECT_FALSE(stuck.open(fifo));
  EXPECT_THAT(stuck.last_error(), StartsWith("ufbx_load_file failed: could not read the file: "));
  EXPECT_THAT(stuck.last_error(), HasSubstr(fifo));
  setFbxImportLimits(saved);
  const std::string root = model_tests::sampleModels();
  Model box;
  EXPECT_TRUE(box.open(root + "/FBX/box.fbx")) << box.last_error();
}

}  // namespace
