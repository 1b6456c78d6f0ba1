#include "TradehallEvents.h"
