// The check of a composition file the host must refuse.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ae/host/composition.h"

// Runs `load` and expects a composition error whose text starts with `where` (the file, line and
// column) and names `message`.
template <class Load>
void expectCompositionError(Load load, const std::string& where, const std::string& message) {
  try {
    load();
    FAIL() << "no error";
  } catch (const aehost::CompositionError& e) {
    const std::string msg = e.what();
    EXPECT_EQ(msg.rfind(where + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(message), std::string::npos) << msg;
  }
}
