/* The one header a module includes. */
#ifndef KARVEN_HOST_H
#define KARVEN_HOST_H
#include "module_api/records.h"
#include "module_api/services.h"
#endif
