#include "vaxoctl_run.h"
