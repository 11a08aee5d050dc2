#include "engine/offline/offline_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

} // namespace
} // namespace quorvel::server
