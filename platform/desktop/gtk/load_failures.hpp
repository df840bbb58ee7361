#pragma once
// What a failed load or an ended web process means for the window that showed it, from the
// engine's own values.

#include "platform/desktop/load_failure.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>

namespace platform::desktop::gtk {

// The failure a failed top-level load stands for when the agent's page is to replace the
// document: a network, TLS or HTTP failure of an http or https address. None for every other
// failed navigation (another program's scheme, an address the engine will not show, a load
// that was cancelled or became a download): the document stays as it was.
std::optional<LoadFailure> load_outage(const char* uri, const GError* error);

// What is wrong with a certificate, as one sentence.
std::string certificate_problems(GTlsCertificateFlags errors);

}  // namespace platform::desktop::gtk
