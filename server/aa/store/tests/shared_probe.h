// A shared object that counts its own destruction, so tests see exactly when the last reference went.
#pragma once

#include "server/aa/store/shared_object.h"

class Probe : public CSharedObj {
  public:
    explicit Probe(int* deaths) : deaths_(deaths) {}
    ~Probe() override { ++*deaths_; }

  private:
    int* deaths_;
};
