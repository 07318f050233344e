#include "app/shell/velmo_services.h"

namespace velmo {

VelmoServices& VelmoServices::shared() {
  static VelmoServices services;
  return services;
}

void VelmoServices::registerProvider() {}

}  // namespace velmo
