// The comparison the poll tests make: what the machine shows after a run
// whose steady polls it accounts at once (the native engine, and the image
// engine performing the image's poll calls as the machine's polls) against
// the same run read by read: with a trace sink watching every access, and
// on the image engine without the link map, where the image's own loop
// reads one port at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>

// see(engine, traced) makes the run and returns what the machine showed.
template <typename See>
void ExpectTheSameReadByRead(See see) {
  auto folded = see("native", false);
  const struct {
    const char* engine;
    bool traced;
  } read_by_read[] = {{"native", true}, {"image", false}, {"image", true}, {"image-without-map", false}};
  for (const auto& r : read_by_read) {
    SCOPED_TRACE(std::string(r.engine) + (r.traced ? ", traced" : ""));
    EXPECT_EQ(folded, see(r.engine, r.traced));
  }
}
