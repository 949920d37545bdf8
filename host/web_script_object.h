// The road from a plug-in to the page it lives in: the container under
// WebPlugInContainerKey, its webFrame, the frame's webView, the view's
// windowScriptObject, and callWebScriptMethod:withArguments: on it.
#pragma once

#include <string_view>
#include <vector>

#include "host/script_value.h"

namespace ardo::host {

// The page's global script object.
class WebScriptObject {
 public:
  virtual ~WebScriptObject() = default;
  // Calls the global page function of that name. A null argument list means
  // no arguments. The page's result is not reported back.
  virtual void callWebScriptMethod(std::string_view name,
                                   const std::vector<ScriptValue>* arguments) = 0;
};

class WebView {
 public:
  explicit WebView(WebScriptObject& window) : window_(window) {}
  WebScriptObject* windowScriptObject() const { return &window_; }

 private:
  WebScriptObject& window_;
};

class WebFrame {
 public:
  explicit WebFrame(WebView& view) : view_(view) {}
  WebView* webView() const { return &view_; }

 private:
  WebView& view_;
};

class WebPlugInContainer {
 public:
  explicit WebPlugInContainer(WebFrame& frame) : frame_(frame) {}
  WebFrame* webFrame() const { return &frame_; }

 private:
  WebFrame& frame_;
};

}  // namespace ardo::host
