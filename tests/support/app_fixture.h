#pragma once

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace velmar::test
{

// Gives every test a fresh application state: the app state, the start-up singletons and the files they
// use are reset before and after each test.
class AppFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

void resetApplicationState();

} // namespace velmar::test
