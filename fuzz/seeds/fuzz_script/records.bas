Type Point
  x As Integer
  y As Integer
End Type
Type Shape
  name As String
  corners(1 To 4) As Point
  origin As Point
End Type
Dim shapes() As Shape

Sub Shift(p As Point, d As Integer)
  p.x = p.x + d
End Sub

Function Make(n As String) As Shape
  Make.name = n
  Make.corners(2).y = 5
End Function

Function Main()
  Dim s As Shape, t As Shape, i As Integer
  ReDim shapes(1 To 2)
  s = Make("box")
  Shift s.corners(2), 3
  Shift s.origin, -1
  t = s
  t.name = "copy"
  shapes(2) = t
  ReDim Preserve shapes(1 To 3)
  shapes(3).origin.y = 40000
  For i = 1 To 4
    Debug.Print s.corners(i).x; s.corners(i).y,
  Next
  Main = shapes(2).name & s.name & shapes(1).origin.x
End Function
