// Filled in with the MongoDB layer.
