// Owners of GLib, GObject and GIO values (GTK's widgets and pixbufs are
// GObjects too).
#pragma once

#include "core/owner.h"

#include <glib-object.h>

namespace sorvel_desktop_lib::platform {

// Any GObject: an instance made by *_new or returned "transfer full" is adopted.
template <class T>
using ObjectOwner = RefOwner<T, g_object_ref, g_object_unref>;

using ErrorOwner = FreeOwner<GError, g_error_free>;
using TextOwner = FreeOwner<gchar, g_free>;        // a string the callee allocated
using TextListOwner = FreeOwner<gchar*, g_strfreev>;  // a NULL-ended string array
using BytesOwner = RefOwner<GBytes, g_bytes_ref, g_bytes_unref>;
using VariantOwner = RefOwner<GVariant, g_variant_ref_sink, g_variant_unref>;  // add_ref sinks a floating one
using HashTableOwner = RefOwner<GHashTable, g_hash_table_ref, g_hash_table_unref>;
using MainContextOwner = RefOwner<GMainContext, g_main_context_ref, g_main_context_unref>;
using SourceOwner = RefOwner<GSource, g_source_ref, g_source_unref>;
using IoChannelOwner = RefOwner<GIOChannel, g_io_channel_ref, g_io_channel_unref>;

inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
using ObjectListOwner = FreeOwner<GList, free_object_list>;  // a list that owns its GObjects

}  // namespace sorvel_desktop_lib::platform
