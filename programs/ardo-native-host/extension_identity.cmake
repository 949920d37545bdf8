# The Ardo extension's identity (the ids its manifest gives it) and the native
# host's name: read by the host's build and by the client package's host manifests.
# The Chromium id follows from the manifest's "key" (a test checks it).
set(ARDO_CHROMIUM_EXTENSION_ID "nelnceafjpicdcmocifbghopocdfmabd")
set(ARDO_FIREFOX_EXTENSION_ID "ardo@ardo.example")
set(ARDO_NATIVE_HOST_NAME "org.ardo.native_host")
