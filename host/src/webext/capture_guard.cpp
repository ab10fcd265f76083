// Runs inside WebKit's web process. WebKitGTK's microphone permission request does not say
// which frame asked, so the rule "capture devices for granted origins only" is kept here: every
// time a frame's window object is made (before any of its scripts run, also for srcdoc and
// blank frames), a frame whose security origin is not granted loses getUserMedia and
// getDisplayMedia. The host passes the guard's source as the initialisation data.
#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

std::string* guard_source = nullptr;

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* result = jsc_context_evaluate(context, guard_source->c_str(), -1);
  if (result) g_object_unref(result);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* data) {
  if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
  guard_source = new std::string(g_variant_get_string(const_cast<GVariant*>(data), nullptr));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
