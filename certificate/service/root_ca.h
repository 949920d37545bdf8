// The issuing service's root certification authority certificate, built into
// the plug-in as PEM text from the ARDO_ROOT_CA_FILE build setting. It is
// self-signed; its common name names the issuer of every certificate the
// service installs, and ImportCert installs it beside them.
#pragma once

extern const char g_szRootCA[];
