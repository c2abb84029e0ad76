"""A short tour of velmoran."""
import velmoran._core as vm

print("engine answers:", vm.ping())
print("registered:", ", ".join(vm.__all__))
