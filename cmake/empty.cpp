// Stands in for the sources of an area that has none yet.
