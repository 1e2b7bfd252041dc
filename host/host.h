/* The one header a module includes. */
#ifndef KARVEN_HOST_H
#define KARVEN_HOST_H
#include "host/records.h"
#include "host/services.h"
#endif
