/*
 * The C interface between an Ardo plug-in bundle and the program that hosts
 * it (ardo-host, ardo-browser). Plain C types only, so that a host written in
 * any language can load a bundle with dlopen() and dlsym("ardo_plugin_open").
 *
 * Rules that every host and bundle keep:
 *  - All calls come on one thread, one at a time (the host's main thread).
 *  - Text is NUL-terminated 8-bit text in UTF-8. A string with an embedded
 *    NUL ends there.
 *  - No call ever unwinds into the host: failures come back as ardo_status.
 *  - A string that the bundle returns in an ardo_value belongs to the bundle
 *    until the host hands it back with release_value().
 *
 * The full description, with examples, is docs/plugin-abi.md.
 */
#ifndef ARDO_HOST_ABI_ARDO_PLUGIN_H
#define ARDO_HOST_ABI_ARDO_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ARDO_PLUGIN_ABI_VERSION 1u

typedef enum ardo_status {
  ARDO_OK = 0,
  ARDO_ERROR_UNKNOWN_SELECTOR = 1,  /* the class has no such method */
  ARDO_ERROR_EXCLUDED = 2,          /* the method or key is hidden from script */
  ARDO_ERROR_ARGUMENT_COUNT = 3,    /* too few or too many arguments */
  ARDO_ERROR_ARGUMENT_TYPE = 4,     /* an argument of the wrong kind */
  ARDO_ERROR_UNKNOWN_KEY = 5,       /* the class has no such property */
  ARDO_ERROR_READ_ONLY = 6,         /* the property has no setter */
  ARDO_ERROR_NO_PASSWORD_FIELD = 7, /* a user event for an element without a masked box */
  ARDO_ERROR_BAD_REQUEST = 8,       /* a null pointer or an unknown enumerator */
  ARDO_ERROR_INTERNAL = 9           /* the plug-in failed; nothing was changed */
} ardo_status;

typedef enum ardo_value_kind {
  ARDO_VALUE_NONE = 0,   /* no value (undefined) */
  ARDO_VALUE_STRING = 1, /* text */
  ARDO_VALUE_INT32 = 2,  /* signed 32-bit number */
  ARDO_VALUE_UINT32 = 3  /* unsigned 32-bit number */
} ardo_value_kind;

typedef struct ardo_value {
  ardo_value_kind kind;
  int32_t int32;      /* ARDO_VALUE_INT32 */
  uint32_t uint32;    /* ARDO_VALUE_UINT32 */
  const char* string; /* ARDO_VALUE_STRING; never NULL for that kind */
} ardo_value;

/* One attribute of the element, as the page wrote it (<embed width="200">). */
typedef struct ardo_argument {
  const char* name;
  const char* value;
} ardo_argument;

/*
 * The element's container: the road from the plug-in to the page. The host
 * owns it and keeps it valid until destroy() of the element returns.
 */
typedef struct ardo_container {
  void* host_data;
  /* Calls the page's global function of that name with no arguments; the
     result is discarded. The host never splices the name into script text. */
  void (*call_page_function)(void* host_data, const char* function_name);
} ardo_container;

/* What the host may supply to every element of the bundle. */
typedef enum ardo_secret_purpose {
  ARDO_SECRET_NEW_KEY_STORE = 1,    /* choose the password of a new key store */
  ARDO_SECRET_UNLOCK_KEY_STORE = 2, /* type the password of the key store */
  ARDO_SECRET_TOKEN_PIN = 3         /* type the PIN of the token that holds the keys; the
                                       path argument then names the token */
} ardo_secret_purpose;

/* A secret prompt as the bundle decided it; the host shows it as it is.
   Valid for the call only; unlocks is never NULL. */
typedef struct ardo_secret_prompt {
  uint32_t struct_size; /* sizeof(ardo_secret_prompt) as the bundle knows it */
  ardo_secret_purpose purpose;
  /* The key store's path, or the token's description (ARDO_SECRET_TOKEN_PIN). */
  const char* unlocks;
  /* The tries before the store gives up or the token locks, this one included; -1: not known. */
  int32_t tries_left;
  int32_t last_try_wrong; /* 1: the secret given last time for it was wrong; else 0 */
} ardo_secret_prompt;

/* A signature the user is asked to approve before it is made. Valid for the
   call only; its strings are never NULL, message only when message_length is 0. */
typedef struct ardo_signature_request {
  uint32_t struct_size;            /* sizeof(ardo_signature_request) as the bundle knows it */
  const char* origin;              /* what call_origin reported for this call; "" for none */
  const char* subject_common_name; /* the signing certificate's subject CN, UTF-8; may be "" */
  const char* serial_number;       /* the certificate's serial number, decimal */
  const unsigned char* message;    /* the bytes that will be signed */
  size_t message_length;
} ardo_signature_request;

/* The host's answer to a signature request. */
typedef enum ardo_approval {
  ARDO_APPROVAL_DECLINED = 0,   /* the user said no (or closed the dialog) */
  ARDO_APPROVAL_GRANTED = 1,    /* the user said sign */
  ARDO_APPROVAL_UNAVAILABLE = 2 /* nobody could be asked (no page shown, another dialog open) */
} ardo_approval;

typedef struct ardo_host_services {
  uint32_t struct_size; /* sizeof(ardo_host_services) as the host knows it */
  void* host_data;
  /* Asks the user for a secret. Writes at most capacity - 1 bytes and a NUL
     into buffer and returns their count, or -1 when the user declined or no
     prompt is available. May block while a dialog is shown. NULL: no prompt. */
  int (*prompt_secret)(void* host_data, ardo_secret_purpose purpose, const char* key_store_path,
                       char* buffer, size_t capacity);
  /* The origin ("https://host:port") of the page whose call is running, as
     the host knows it (never the page's word). Writes at most capacity - 1
     bytes and a NUL and returns their count, or -1 when the call has no
     page. NULL: no origin. */
  int (*call_origin)(void* host_data, char* buffer, size_t capacity);
  /* Asks the user whether to make the signature; returns an ardo_approval.
     May block while a dialog is shown. NULL: nobody can approve, and the
     bundle makes no signature. */
  int (*approve_signature)(void* host_data, const ardo_signature_request* request);
  /* Asks the user for the secret the prompt describes; buffer, capacity and
     the answer as for prompt_secret. A bundle asks through this one when the
     host offers it, and through prompt_secret (purpose and unlocks) when not.
     NULL: not offered. */
  int (*ask_secret)(void* host_data, const ardo_secret_prompt* prompt, char* buffer,
                    size_t capacity);
} ardo_host_services;

/* Key codes of the keys the masked password box acts on (ARDO_USER_KEY_UP). */
#define ARDO_KEY_CODE_RETURN 36u
#define ARDO_KEY_CODE_KEYPAD_ENTER 76u

/* What a script method does with the typed password, beyond its length and
   character classes (password_use_of_selector): flags. A host that shows the
   box lets a READS method answer only for text the user has finished with,
   and a CHANGES method act only while the user is not typing. */
typedef enum ardo_password_use {
  ARDO_PASSWORD_UNUSED = 0,
  ARDO_PASSWORD_READS = 1,  /* the result depends on the typed text itself */
  ARDO_PASSWORD_CHANGES = 2 /* the method changes the typed text */
} ardo_password_use;

/* What the user does with the masked password box. */
typedef enum ardo_user_action {
  ARDO_USER_BEGIN_EDITING = 1, /* the box gains focus: asks textShouldBeginEditing: */
  ARDO_USER_END_EDITING = 2,   /* the box loses focus: asks textShouldEndEditing: */
  ARDO_USER_TYPE = 3,          /* appends text to the box */
  ARDO_USER_SET_TEXT = 4,      /* replaces the box's text (a native widget's copy changed) */
  ARDO_USER_KEY_UP = 5,        /* releases a key (ARDO_KEY_CODE_...) */
  ARDO_USER_CLEAR = 6          /* empties the box */
} ardo_user_action;

typedef struct ardo_user_event {
  ardo_user_action action;
  const char* text;  /* ARDO_USER_TYPE, ARDO_USER_SET_TEXT */
  uint16_t key_code; /* ARDO_USER_KEY_UP */
  /* Out: YES (1) or NO (0) from the editing hooks; 1 for other actions. */
  int answer;
} ardo_user_event;

/* Told to the host when the plug-in itself changes the box's text
   (ClearText), so that a native widget can follow. May be NULL. */
typedef void (*ardo_field_text_changed)(void* host_data, const char* text);

typedef struct ardo_element ardo_element;

typedef struct ardo_plugin {
  uint32_t abi_version; /* ARDO_PLUGIN_ABI_VERSION */
  uint32_t struct_size; /* sizeof(ardo_plugin) as the bundle knows it */

  const char* name;        /* "ArdoPassword" */
  const char* mime_type;   /* "application/x-ardo-password" */
  const char* description; /* one line for people */
  const char* build_notes; /* "development keys", or "" for a deployable build */

  /* Every method selector and every instance-variable name of the plug-in
     class, hidden ones included: the host asks the exposure questions below
     about each to learn what page script may see. */
  size_t selector_count;
  const char* const* selectors;
  size_t key_count;
  const char* const* keys;

  /* The exposure queries (class operations): non-zero means YES. */
  int (*is_selector_excluded_from_web_script)(const char* selector);
  /* The script name of a selector, or NULL: no name (the host's default). */
  const char* (*web_script_name_for_selector)(const char* selector);
  int (*is_key_excluded_from_web_script)(const char* key);

  /* Factory, then initialisation: the element is ready for script. NULL when
     the plug-in could not be made. container may be NULL (no page to call). */
  ardo_element* (*create)(const ardo_argument* arguments, size_t argument_count,
                          const ardo_container* container);
  /* webPlugInDestroy, then release. */
  void (*destroy)(ardo_element* element);

  /* A script call by selector. Hidden selectors are refused here too. On
     ARDO_OK, *result holds the method's value (kind NONE for no result). */
  ardo_status (*invoke)(ardo_element* element, const char* selector, const ardo_value* arguments,
                        size_t argument_count, ardo_value* result);
  ardo_status (*get_property)(ardo_element* element, const char* key, ardo_value* result);
  ardo_status (*set_property)(ardo_element* element, const char* key, const ardo_value* value);
  /* Frees what a result holds; the value becomes kind NONE. */
  void (*release_value)(ardo_value* value);

  /* The masked password box, for plug-ins that have one. */
  ardo_status (*user_event)(ardo_element* element, ardo_user_event* event);
  ardo_status (*watch_field_text)(ardo_element* element, ardo_field_text_changed on_change,
                                  void* host_data);

  /* The ardo_password_use flags of a selector, from the class's exposure
     table; 0 for an unknown selector. */
  unsigned (*password_use_of_selector)(const char* selector);
} ardo_plugin;

/*
 * The bundle's only exported symbol. Returns the plug-in description for
 * the requested ABI version, or NULL when the bundle does not speak it.
 * services may be NULL; the bundle copies what it needs.
 */
typedef const ardo_plugin* (*ardo_plugin_open_function)(uint32_t abi_version,
                                                        const ardo_host_services* services);
__attribute__((visibility("default"))) const ardo_plugin* ardo_plugin_open(
    uint32_t abi_version, const ardo_host_services* services);

#ifdef __cplusplus
}
#endif

#endif
