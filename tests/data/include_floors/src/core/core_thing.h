#pragma once
#include "platform/keychain.h"
