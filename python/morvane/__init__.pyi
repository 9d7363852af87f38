# Type stub of the native classes re-exported by this package.
