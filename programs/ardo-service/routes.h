// The HTTP operations of ardo-service: JSON requests, JSON answers. Every
// request that cannot be served gets a 4xx status and {"error": reason}.
#pragma once

#include "programs/ardo-service/route_table.h"
#include "programs/ardo-service/service_core.h"

namespace ardo::service_program {

void InstallRoutes(RouteTable& routes, ServiceCore& core);

}  // namespace ardo::service_program
