#pragma once

#include "bridge/handlers.h"
#include "loopback/loopback_service.h"
#include "platform/platform.h"
#include "store/key_value_store.h"

namespace quorvel::app {

// The page's "store", "oauth" and "autostart" operations, handed to the services that carry them out.
void register_store(bridge::Handlers& handlers, store::KeyValueStore& store);
void register_sign_in(bridge::Handlers& handlers, loopback::LoopbackService& loopback);
void register_start_at_login(bridge::Handlers& handlers, platform::Platform& platform);

} // namespace quorvel::app
