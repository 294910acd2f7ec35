Option Explicit

' The items with their pictures (images of the application database, by
' name), from the warehouse's item table; the code typed narrows the list.
Private Sub ShowItems(Prefix)
  Dim Rows, Row, Cols
  Items.List.Clear True
  Items.List.SetColumn 1, "Item", -1
  Rows = QueryRows("select Code, Image, Code || '  ' || Name from Items where Code like " & SqlText(Prefix & "%") & " order by Code")
  If Len(Rows) = 0 Then Exit Sub
  For Each Row In Split(Rows, Chr(1))
    Cols = Split(Row, Chr(2))
    Items.List.AddItemEx Cols(0), Cols(2), 0, Cols(3)
  Next
End Sub

Private Sub Form_Load()
  ShowItems ""
End Sub

Private Sub Find_OnEnter(Rsp, Cancel, ErrMsg)
  ShowItems Trim(Rsp)
  If Items.List.Count = 0 Then
    Cancel = True
    ErrMsg = "No item code starts with " & Rsp
  End If
End Sub

' The item chosen is shown with its stock; the form stays for the next look-up.
Private Sub Form_OnUpdate(Cancel)
  Dim Row, Places
  Cancel = True
  If Len(Items.Text) = 0 Then Exit Sub
  Places = ""
  For Each Row In Split(QueryRows("select Location || ': ' || Expected from Stock where Item = " & SqlText(Items.Text)), Chr(1))
    If Len(Row) > 0 Then
      If Len(Places) > 0 Then Places = Places & ", "
      Places = Places & Split(Row, Chr(2))(1)
    End If
  Next
  If Len(Places) = 0 Then Places = "nowhere"
  App.MsgBox "Item " & Items.Text & " is in stock at " & Places, 64, 1, , "Item Lookup"
End Sub
