// The plug-in host of the UI process: the bundles, one plug-in object per
// bound element, and the requests of the web processes. Every bundle call
// runs here on the main thread, one at a time; what the windowing side does
// for the plug-ins (page calls, the masked boxes, the key-store prompt) goes
// through HostUi, so this file sees no GTK or WebKit.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/wiped_buffer.h"
#include "host/abi/ardo_plugin.h"
#include "programs/ardo-browser/allow_list.h"
#include "programs/ardo-browser/ipc_protocol.h"
#include "programs/common/bundle_calls.h"
#include "programs/common/bundle_loader.h"

namespace ardo::browser {

// Where the text of a password box stands (the UI's settle rule decides).
enum class BoxText {
  kSettled,    // the user has finished with it: the page may read it
  kUnsettled,  // changed since, and the box does not hold the keyboard
  kTyping,     // changed since, and the box holds the keyboard
};

class HostUi {
 public:
  virtual ~HostUi() = default;
  // Whether a view of this browser shows the page.
  virtual bool HasPage(uint64_t page_id) = 0;
  // The address of the document the view has committed, as the UI process
  // knows it; nullopt when no view shows the page. When its origin is not
  // `expected`, a navigation the UI has not heard of yet may be on its way:
  // the answer is the address once that navigation commits (or, when none
  // does soon, the address as it stands). The web process's word on its
  // document is not enough on its own: it runs the page's content.
  virtual std::optional<std::string> CommittedUri(uint64_t page_id, const Origin& expected) = 0;
  // Calls the page's global function of that name, with no arguments, later,
  // if the view still shows a document of that origin.
  virtual void CallPageFunction(uint64_t page_id, const Origin& origin,
                                const std::string& function_name) = 0;
  // The masked box of a password element.
  virtual void CreateBox(uint64_t element_id, uint64_t page_id) = 0;
  virtual void DestroyBox(uint64_t element_id) = 0;
  virtual void SetBoxText(uint64_t element_id, const char* text) = 0;
  virtual void PlaceBox(uint64_t element_id, const ipc::Geometry& geometry) = 0;
  virtual void FocusBox(uint64_t element_id) = 0;
  virtual BoxText BoxTextState(uint64_t element_id) = 0;
  // A modal prompt showing what the bundle decided; the count of bytes
  // written, or -1 when declined.
  virtual int PromptSecret(uint64_t page_id, const std::string& origin,
                           const ardo_secret_prompt& prompt, char* buffer, size_t capacity) = 0;
  // Asks the user whether to make the signature (sign_dialog.h): an
  // ardo_approval. `request.origin` is the element's origin as this host knows it.
  virtual ardo_approval ApproveSignature(uint64_t page_id,
                                         const ardo_signature_request& request) = 0;
  virtual void Log(const std::string& line) = 0;
};

class PluginHost {
 public:
  PluginHost(HostUi* ui, AllowList allow_list);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Opens each bundle of the folder once; the first bundle of a MIME type wins.
  void LoadBundles(const std::filesystem::path& plugin_dir);
  std::vector<std::string> MimeTypes() const;

  // One request of a web-process connection. A reply for the requests that
  // expect one.
  std::optional<ipc::Reply> Handle(uint64_t connection, const ipc::Request& request);
  // The web process has gone: its elements are destroyed.
  void DropConnection(uint64_t connection);
  // The view of the page has gone.
  void DropPage(uint64_t page_id);
  // The view committed a new document of that origin (none: not http(s)):
  // plug-in objects the page holds for any other origin are destroyed.
  void PageCommitted(uint64_t page_id, const std::optional<Origin>& origin);

  // What the user does with a masked box. Delivered at once, or after the
  // bundle call in progress (a prompt's dialog runs a nested main loop).
  void UserEvent(uint64_t element_id, ardo_user_action action, const std::string& text = {},
                 uint16_t key_code = 0);

  bool InBundleCall() const { return calls_.InCall(); }
  size_t ElementCount() const { return elements_.size(); }

 private:
  struct Element;
  struct PendingEvent {
    uint64_t element_id;
    ardo_user_action action;
    // The user's text and a NUL. Moving the event (into and out of the
    // queue) hands the memory over and never leaves a copy behind.
    WipedBuffer<char> text;
    uint16_t key_code;
  };
  class CallScope;

  ipc::Reply BindElement(uint64_t connection, const ipc::Bind& bind);
  ipc::Reply Call(uint64_t connection, const ipc::Invoke& invoke);
  ipc::Reply Get(uint64_t connection, const ipc::GetProperty& get);
  ipc::Reply Set(uint64_t connection, const ipc::SetProperty& set);
  Element* Find(uint64_t connection, uint64_t element_id);
  void Destroy(uint64_t element_id);
  // Destroys every element for which `doomed` holds.
  void DestroyWhere(const std::function<bool(const Element&)>& doomed);
  void DeliverUserEvent(const PendingEvent& event);
  void FlushPendingEvents();

  static int AskSecretThunk(void* host_data, const ardo_secret_prompt* prompt, char* buffer,
                            size_t capacity);
  static int CallOriginThunk(void* host_data, char* buffer, size_t capacity);
  static int ApproveSignatureThunk(void* host_data, const ardo_signature_request* request);

  HostUi* ui_;
  AllowList allow_list_;
  ardo_host_services services_{};
  std::vector<std::unique_ptr<programs::LoadedBundle>> bundles_;
  std::map<uint64_t, std::unique_ptr<Element>> elements_;
  uint64_t next_element_id_ = 1;
  programs::BundleCalls calls_{[this] { FlushPendingEvents(); }};
  // The element whose bundle call is running: the prompt names its site.
  const Element* current_ = nullptr;
  std::deque<PendingEvent> pending_events_;
};

}  // namespace ardo::browser
