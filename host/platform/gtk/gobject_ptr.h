/*
 * Deleters for std::unique_ptr: a GObject gives up one reference and may live on with other
 * holders, while a GError has a single owner and is freed.
 */
#pragma once

#include <memory>

#include <glib-object.h>

namespace quorvel::platform {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};

// Owns one reference to a GObject.
template<typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const
    {
        if (error != nullptr)
            g_error_free(error);
    }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

} // namespace quorvel::platform
