// Owners of WebKit's boxed values (views, contexts and JavaScript values are
// GObjects: ObjectOwner).
#pragma once

#include "platform/linux/glib_owners.h"

#include <webkit2/webkit2.h>

namespace sorvel_desktop_lib::platform {

using ScriptReplyOwner =
    RefOwner<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using UserScriptOwner = RefOwner<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

}  // namespace sorvel_desktop_lib::platform
