// Filled in with the sample data.
