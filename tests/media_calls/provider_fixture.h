// The frame of the media call tests lives with the other shared fixtures.
#pragma once

#include "support/media_provider_fixture.h"
