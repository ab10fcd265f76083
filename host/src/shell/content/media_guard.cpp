#include "shell/content/media_guard.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace lexora {

std::string media_guard_script(const std::vector<std::string>& granted_origins) {
  // self.origin is the frame's own security origin: a srcdoc or about:blank frame inherits
  // its creator's, a sandboxed one is "null". The properties are replaced without a way back
  // (not writable, not configurable), so a frame's later scripts cannot restore them.
  return "(() => {\n"
         "  const granted = " + nlohmann::json(granted_origins).dump() + ";\n"
         R"JS(  if (granted.includes(self.origin)) return;
  const refuse = () => Promise.reject(new DOMException('Capture devices are not available to this frame.', 'NotAllowedError'));
  const fix = (proto, name, value) => {
    if (proto && name in proto) Object.defineProperty(proto, name, { value, writable: false, configurable: false, enumerable: true });
  };
  fix(self.MediaDevices && MediaDevices.prototype, 'getUserMedia', refuse);
  fix(self.MediaDevices && MediaDevices.prototype, 'getDisplayMedia', refuse);
  const legacy = function (constraints, onSuccess, onError) {
    if (typeof onError === 'function') onError(new DOMException('Capture devices are not available to this frame.', 'NotAllowedError'));
  };
  fix(self.Navigator && Navigator.prototype, 'getUserMedia', legacy);
  fix(self.Navigator && Navigator.prototype, 'webkitGetUserMedia', legacy);
})();
)JS";
}

bool install_media_guard(WebKitWebContext* context, const std::filesystem::path& extension_dir,
                         const std::vector<std::string>& granted_origins) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(extension_dir / kMediaGuardModule, ec)) {
    std::cerr << "the capture guard " << (extension_dir / kMediaGuardModule).string()
              << " is missing: the microphone is refused to every page" << std::endl;
    return false;
  }
  webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(media_guard_script(granted_origins).c_str()));
  return true;
}

}  // namespace lexora
