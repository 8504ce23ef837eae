// Owners of GTK's and cairo's own counted values (widgets: ObjectOwner).
#pragma once

#include "platform/linux/glib_owners.h"

#include <gtk/gtk.h>

namespace sorvel_desktop_lib::platform {

using TargetListOwner = RefOwner<GtkTargetList, gtk_target_list_ref, gtk_target_list_unref>;
using RegionOwner = RefOwner<cairo_region_t, cairo_region_reference, cairo_region_destroy>;

// The target table made from a list, with its length, as the clipboard calls take it.
class TargetTableOwner {
 public:
  explicit TargetTableOwner(GtkTargetList* list) noexcept : entries_(gtk_target_table_new_from_list(list, &count_)) {}
  TargetTableOwner(const TargetTableOwner&) = delete;
  TargetTableOwner& operator=(const TargetTableOwner&) = delete;
  ~TargetTableOwner() { gtk_target_table_free(entries_, count_); }

  GtkTargetEntry* entries() const noexcept { return entries_; }
  guint count() const noexcept { return static_cast<guint>(count_); }

 private:
  gint count_ = 0;
  GtkTargetEntry* entries_;
};

}  // namespace sorvel_desktop_lib::platform
