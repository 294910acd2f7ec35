Sub Main()
  On Error Resume Next
  Return
  On -1 GoTo L
  On 300 GoSub L
  Dim c As New Collection
  c.Add 1, "k"
  c.Add 2, "k"
  c.Add 3, , 1, 1
  Debug.Print c(9); c("none"); Err.Number
  c.Remove 0
L: GoSub L
End Sub
