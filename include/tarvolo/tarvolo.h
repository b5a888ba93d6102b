// All that a host or a plug-in needs. Everything here is inline: there is nothing to link.
#pragma once

#include "tarvolo/archive.h"
#include "tarvolo/cd_image.h"
#include "tarvolo/descriptor.h"
#include "tarvolo/disk_image.h"
#include "tarvolo/factory.h"
#include "tarvolo/object.h"
