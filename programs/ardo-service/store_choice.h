// Which store a service runs on: PostgreSQL when the settings name a
// database (a connection string), else the SQLite file of "store".
#pragma once

#include <memory>

#include "programs/ardo-service/settings.h"
#include "service/store.h"

namespace ardo::service_program {

// Requests share one store (on PostgreSQL, a pool of one connection per
// request thread); housekeeping has one of its own (one connection).
enum class StoreUse { kRequests, kHousekeeping };

// Throws service::StoreError.
std::unique_ptr<service::Store> OpenStore(const Settings& settings, StoreUse use);

}  // namespace ardo::service_program
