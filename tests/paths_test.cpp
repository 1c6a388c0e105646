#include "core/paths.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Containment, component by component: the one table every caller's
// check rests on (execution, move guard, purge, restore, scanner).
TEST(Paths, ContainmentIsJudgedByWholeComponents) {
  struct Case {
    const char* path;
    const char* base;
    bool within;          // equal or below
    bool strictly_below;  // below, not equal
  };
  const Case cases[] = {
      {"/a/b/c", "/a/b", true, true},
      {"/a/bc", "/a/b", false, false},    // a name sharing the base's prefix
      {"/a/b", "/a/bc", false, false},
      {"/a/b", "/a/b", true, false},      // equal
      {"/a/b/", "/a/b", true, false},     // trailing separators
      {"/a/b", "/a/b//", true, false},
      {"/a//b///c", "/a/b", true, true},  // repeated separators
      {"/a/./b/c", "/a/b", true, true},   // "." components
      {"/a/b/.", "/a/b", true, false},
      {"/a/b/../c", "/a/b", false, false},  // ".." is never resolved on the text
      {"/a/b/../b/c", "/a/b", false, false},
      {"/a/b/c", "/a/b/..", false, false},
      {"/a/b", "/", true, true},          // the root holds everything absolute
      {"/", "/", true, false},
      {"/", "/a", false, false},
      {"a/b", "/a", false, false},        // relative is never inside absolute
      {"/a", "a", false, false},
      {"a/b", "a", true, true},
      {"", "/a", false, false},
      {"/a", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_within(c.path, c.base), c.within) << c.path << " in " << c.base;
    EXPECT_EQ(path_strictly_below(c.path, c.base), c.strictly_below) << c.path << " below " << c.base;
    if (!has_dot_component(c.path) && !has_dot_component(c.base) && *c.base != '\0') {
      EXPECT_EQ(normal_within(normal_form(c.path), normal_form(c.base)), c.within) << c.path << " ~ " << c.base;
    }
  }
}

TEST(Paths, NormalFormsAndTails) {
  struct Form {
    const char* path;
    const char* normal;
  };
  const Form forms[] = {{"/a//b/", "/a/b"}, {"/", "/"}, {"//", "/"}, {"/a/./b", "/a/b"}, {"./a", "./a"},
                        {"a/", "a"},        {"/a/../b", "/a/../b"}};
  for (const Form& f : forms) EXPECT_EQ(normal_form(f.path), f.normal) << f.path;

  struct Tail {
    const char* path;
    const char* parent;
    const char* name;
  };
  const Tail tails[] = {{"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"}, {"/a/b/.", "/a", "b"}, {"/a//b", "/a", "b"},
                        {"/b", "/", "b"},    {"b", "", "b"},      {"a/b", "a", "b"},   {"/", "", ""},
                        {"", "", ""},        {"/a/..", "", ""},   {".", "", ""}};
  for (const Tail& t : tails) {
    const PathTail tail = split_tail(t.path);
    EXPECT_EQ(tail.parent, t.parent) << t.path;
    EXPECT_EQ(tail.name, t.name) << t.path;
  }
  EXPECT_TRUE(has_dot_component("/a/../b"));
  EXPECT_TRUE(has_dot_component("/a/./b"));
  EXPECT_TRUE(has_dot_component("."));
  EXPECT_FALSE(has_dot_component("/a/..b/.c"));
}

}  // namespace
}  // namespace orvane
