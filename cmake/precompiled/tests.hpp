// The core's precompiled libraries and GoogleTest, for the test programs.
#pragma once

#include "core.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>
