# Type stub of the native extension module: its classes are described in the
# package's stub, which re-exports them.
from morvane import *
