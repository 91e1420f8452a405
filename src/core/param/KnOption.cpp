/*
 * Builds an option from its kind and name, with other fields at their defaults.
 */
#include "core/param/KnOption.h"

KnOption::KnOption(int kind, const KnString& name) : kind_(kind), name_(name) {}
