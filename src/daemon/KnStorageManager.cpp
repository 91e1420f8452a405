#include "KnStorageManager.h"
