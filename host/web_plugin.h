// What the host calls on every plug-in object, in this order: the class's
// factory (plugInViewWithArguments:), webPlugInInitialize, objectForWebScript
// whenever page script needs the object, and webPlugInDestroy last.
#pragma once

namespace ardo::host {

class WebPlugIn {
 public:
  virtual ~WebPlugIn() = default;
  virtual void webPlugInInitialize() = 0;
  virtual WebPlugIn* objectForWebScript() { return this; }
  virtual void webPlugInDestroy() {}
};

}  // namespace ardo::host
