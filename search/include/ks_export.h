// Marks the few symbols that libksift exports; everything else is hidden.
#pragma once

#define KS_EXPORT __attribute__((visibility("default")))
