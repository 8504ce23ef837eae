// Owners of GTK's and cairo's own counted values (widgets: ObjectOwner).
#pragma once

#include "platform/linux/glib_owners.h"

#include <gtk/gtk.h>

namespace sorvel_desktop_lib::platform {

using TargetListOwner = RefOwner<GtkTargetList, gtk_target_list_ref, gtk_target_list_unref>;
using RegionOwner = RefOwner<cairo_region_t, cairo_region_reference, cairo_region_destroy>;

}  // namespace sorvel_desktop_lib::platform
