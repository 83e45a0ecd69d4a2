# The record model and its stored document form.
vendrel_unit_test(records_test records_test.cc LIBS vendrel_model)
vendrel_unit_test(document_test document_test.cc LIBS vendrel_mongo)
