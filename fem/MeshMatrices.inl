// Out-of-class definitions of the FEM::RiemannianMesh matrix builders (included at the end of
// fem/RiemannianMesh.h).
